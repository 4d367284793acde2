# liblzma for the Windows programs: the static library that scripts/liblzma_mingw.sh builds
# from Debian's xz-utils source into $QRV_DEPS/xz-mingw (.deps/xz-mingw at the top by default).
# The host build checks it before the cross build starts and hands its path on; the cross
# build makes it the imported target qrv_liblzma.
if(DEFINED ENV{QRV_DEPS})
  set(QRV_LIBLZMA_MINGW_DEFAULT $ENV{QRV_DEPS}/xz-mingw)
else()
  set(QRV_LIBLZMA_MINGW_DEFAULT ${CMAKE_SOURCE_DIR}/.deps/xz-mingw)
endif()
set(QRV_LIBLZMA_MINGW ${QRV_LIBLZMA_MINGW_DEFAULT} CACHE PATH
    "liblzma for i686-w64-mingw32 (include/lzma.h, lib/liblzma.a, COPYING.liblzma)")

function(qrv_check_liblzma_mingw)
  foreach(f include/lzma.h lib/liblzma.a COPYING.liblzma)
    if(NOT EXISTS "${QRV_LIBLZMA_MINGW}/${f}")
      message(FATAL_ERROR
        "liblzma for i686-w64-mingw32 is missing: there is no ${QRV_LIBLZMA_MINGW}/${f}.\n"
        "Run scripts/liblzma_mingw.sh (scripts/setup.sh runs it), set QRV_LIBLZMA_MINGW to "
        "where it is, or configure with -DQRV_CROSS=OFF.")
    endif()
  endforeach()
  if(WIN32 AND NOT TARGET qrv_liblzma)
    add_library(qrv_liblzma STATIC IMPORTED GLOBAL)
    set_target_properties(qrv_liblzma PROPERTIES
      IMPORTED_LOCATION "${QRV_LIBLZMA_MINGW}/lib/liblzma.a"
      INTERFACE_INCLUDE_DIRECTORIES "${QRV_LIBLZMA_MINGW}/include"
      # A static library: its functions are not imported from a DLL.
      INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
  endif()
endfunction()
