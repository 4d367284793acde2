# The builder window program, quorvane.exe (cross build), on our small document/view layer in
# framework/; and, on the host, the form and document logic without any window, for the unit
# tests (qrv_form_logic).

set(QRV_FORM_LOGIC_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/form_logic.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/framework/ui_exchange.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/framework/ui_recent.cpp)

if(NOT WIN32)
  add_library(qrv_form_logic STATIC ${QRV_FORM_LOGIC_SOURCES})
  target_include_directories(qrv_form_logic PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(qrv_form_logic PUBLIC qrv_build)
  target_compile_options(qrv_form_logic PRIVATE -Wall -Wextra)
  return()
endif()

add_executable(quorvane_gui WIN32
  ${QRV_FORM_LOGIC_SOURCES}
  framework/ui_app.cpp
  framework/ui_doc.cpp
  framework/ui_frame.cpp
  framework/ui_texts.cpp
  framework/ui_view.cpp
  framework/ui_wnd.cpp
  quorvane_app.cpp
  main_frame.cpp
  my_view.cpp
  quorvane_doc.cpp
  version_info_dlg.cpp
  res/quorvane.rc)
set_target_properties(quorvane_gui PROPERTIES OUTPUT_NAME quorvane)
target_include_directories(quorvane_gui PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
# Texts are Shift_JIS bytes in the program; the sources are UTF-8.
target_compile_options(quorvane_gui PRIVATE
  "$<$<COMPILE_LANGUAGE:CXX>:-finput-charset=UTF-8;-fexec-charset=CP932;-Wall;-Wextra>")
target_compile_definitions(quorvane_gui PRIVATE WINVER=0x0501 _WIN32_WINNT=0x0501
  _WIN32_IE=0x0501)
target_link_options(quorvane_gui PRIVATE -mwindows -static -static-libgcc -static-libstdc++ -s)
target_link_libraries(quorvane_gui PRIVATE qrv_build qrv_container comctl32 comdlg32 advapi32
  user32 gdi32 kernel32)
set_source_files_properties(res/quorvane.rc PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR}/res)
if(TARGET ostrel)
  set(QRV_GUI_STUB ${CMAKE_BINARY_DIR}/extractor/ostrel.exe)
  add_dependencies(quorvane_gui ostrel)
  # windres hands the definition to its preprocessor through a shell: the quotes are
  # escaped twice so that the path arrives as a quoted string.
  set_source_files_properties(res/quorvane.rc PROPERTIES
    COMPILE_DEFINITIONS "QRV_STUB_FILE=\\\"${QRV_GUI_STUB}\\\""
    OBJECT_DEPENDS "${QRV_GUI_STUB};${CMAKE_CURRENT_SOURCE_DIR}/res/quorvane.ico")
endif()
