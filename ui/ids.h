// The framework's standard string, command and message ids. A program's resource script names
// its menu items, prompts and indicator texts with these, and the framework finds them by them:
//
//   // resource.h of the program
//   #include "ui/ids.h"
//   #define IDD_MYFORM 102
//
//   MENUITEM "開く(&O)...", ID_FILE_OPEN          // in the .rc: handled by the application
//
// Plain #defines only: windres runs this through the C preprocessor too.
#ifndef QRV_UI_IDS_H
#define QRV_UI_IDS_H

// Strings that are not command prompts.
#define IDS_APP_TITLE             0xE000  // 57344: the application's title
#define IDS_IDLE_MESSAGE          0xE001  // 57345: the message pane when nothing is highlighted

// Commands of the File menu.
#define ID_FILE_NEW               0xE100  // 57600
#define ID_FILE_OPEN              0xE101  // 57601
#define ID_FILE_CLOSE             0xE102  // 57602
#define ID_FILE_SAVE              0xE103  // 57603
#define ID_FILE_SAVE_AS           0xE104  // 57604
#define ID_FILE_MRU_FIRST         0xE110  // 57616: the recent-file list's first item
#define ID_FILE_MRU_FILE1         0xE110
#define ID_FILE_MRU_FILE2         0xE111
#define ID_FILE_MRU_FILE3         0xE112
#define ID_FILE_MRU_FILE4         0xE113  // 57619
#define ID_FILE_MRU_FILE5         0xE114
#define ID_FILE_MRU_FILE6         0xE115
#define ID_FILE_MRU_FILE7         0xE116
#define ID_FILE_MRU_FILE8         0xE117
#define ID_FILE_MRU_FILE9         0xE118
#define ID_FILE_MRU_FILE10        0xE119
#define ID_FILE_MRU_FILE11        0xE11A
#define ID_FILE_MRU_FILE12        0xE11B
#define ID_FILE_MRU_FILE13        0xE11C
#define ID_FILE_MRU_FILE14        0xE11D
#define ID_FILE_MRU_FILE15        0xE11E
#define ID_FILE_MRU_FILE16        0xE11F
#define ID_FILE_MRU_LAST          0xE11F  // 57631: the list holds at most 16

// Commands of the Edit menu (a focused edit field carries them out).
#define ID_EDIT_CLEAR             0xE120  // 57632
#define ID_EDIT_CLEAR_ALL         0xE121  // 57633
#define ID_EDIT_COPY              0xE122  // 57634
#define ID_EDIT_CUT               0xE123  // 57635
#define ID_EDIT_FIND              0xE124  // 57636
#define ID_EDIT_PASTE             0xE125  // 57637
#define ID_EDIT_REPEAT            0xE128  // 57640
#define ID_EDIT_REPLACE           0xE129  // 57641
#define ID_EDIT_SELECT_ALL        0xE12A  // 57642
#define ID_EDIT_UNDO              0xE12B  // 57643
#define ID_EDIT_REDO              0xE12C  // 57644

#define ID_WINDOW_SPLIT           0xE135  // 57653

#define ID_APP_ABOUT              0xE140  // 57664
#define ID_APP_EXIT               0xE141  // 57665

#define ID_NEXT_PANE              0xE150  // 57680
#define ID_PREV_PANE              0xE151  // 57681

// Status-bar indicator texts; the lock-key panes show theirs only while the key is on.
#define ID_INDICATOR_EXT          0xE700  // 59136
#define ID_INDICATOR_CAPS         0xE701  // 59137
#define ID_INDICATOR_NUM          0xE702  // 59138
#define ID_INDICATOR_SCRL         0xE703  // 59139
#define ID_INDICATOR_OVR          0xE704  // 59140
#define ID_INDICATOR_REC          0xE705  // 59141
#define ID_INDICATOR_KANA         0xE706  // 59142

// The status bar: its window id is also the View menu's command that shows and hides it.
#define ID_VIEW_STATUS_BAR        0xE801  // 59393
#define IDW_STATUS_BAR            0xE801
// The view's window id.
#define IDW_FIRST_PANE            0xE900  // 59648

// Prompts shown while the system menu is browsed: the string of command SC_xxx has the id
// IDS_SC_FIRST + ((SC_xxx & 0x0FF0) >> 4).
#define IDS_SC_FIRST              0xEF00  // 61184
#define IDS_SC_SIZE               0xEF00  // SC_SIZE 0xF000
#define IDS_SC_MOVE               0xEF01  // SC_MOVE
#define IDS_SC_MINIMIZE           0xEF02  // SC_MINIMIZE
#define IDS_SC_MAXIMIZE           0xEF03  // SC_MAXIMIZE
#define IDS_SC_NEXTWINDOW         0xEF04  // SC_NEXTWINDOW
#define IDS_SC_PREVWINDOW         0xEF05  // SC_PREVWINDOW
#define IDS_SC_CLOSE              0xEF06  // 61190, SC_CLOSE
#define IDS_SC_RESTORE            0xEF12  // 61202, SC_RESTORE 0xF120
#define IDS_SC_TASKLIST           0xEF13  // 61203, SC_TASKLIST

// Messages. Not in the system's headers: its own timer message (caret blinking, menu scrolling).
#ifndef WM_SYSTIMER
#define WM_SYSTIMER               0x0118
#endif
// Posted by the frame to itself to open a handed-over file outside the sender's wait
// (WM_APP comes from <windows.h>).
#define WM_UI_OPEN_HANDED_OVER    (WM_APP + 0x51)

// The hand-over of a file to a running instance (ui/hand_over.h): what WM_COPYDATA carries as
// its dwData, and the running instance's answer once it has taken the file.
#define UI_COPYDATA_OPEN_FILE     0x4F505251  // "QRPO"
#define UI_COPYDATA_TAKEN         0x4B4F5251  // "QROK"

#endif
