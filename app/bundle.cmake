# The relocatable bundle: bin/texkiln with RUNPATH $ORIGIN/AppDLLs, and bin/AppDLLs holding the
# image libraries copied from this system. The list is the Windows build's AppDLLs in its order:
# dbghelp.dll has no counterpart (stack walk and symbols come from the C++ runtime's unwinder and
# our own ELF reading), hqx is our own code linked in statically, and the JPEG 2000 decoder joins
# the image formats. PreloadLibraries (app/preload.h) checks and loads the same list.
include(GNUInstallDirs)

set(TEXKILN_PRELOAD_LIBRARIES
  libz.so.1         # zlib.dll
  libjpeg.so.62     # libJpeg.dll
  libpng16.so.16    # libpng.dll: zlib
  liblcms2.so.2     # libCms.dll
  libmng.so.1       # libmng.dll: jpeg, lcms2, zlib
  libtiff.so.6      # libtiff.dll: jpeg, zlib
  libopenjp2.so.7   # JPEG 2000 sources
  libIL.so.1        # openIL.dll: all of the above
  libILU.so.1)      # openILU.dll: IL

set(TEXKILN_PRELOAD_INITIALIZER "")
foreach(library IN LISTS TEXKILN_PRELOAD_LIBRARIES)
  string(APPEND TEXKILN_PRELOAD_INITIALIZER "\"${library}\", ")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/app/preload_libraries.h.in
               ${PROJECT_BINARY_DIR}/generated/app/preload_libraries.h @ONLY)
set(TEXKILN_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated)

# An install into the system's folders: the program in bin, the module in a folder of its own
# under lib, found from the program's folder so that an unpacked package runs where it lies. On
# Debian that folder is the multiarch one, as the package wants it; a shared object directly in or
# one folder below /usr/lib would also have cpack add ldconfig calls that do nothing for a module.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TEXKILN_INSTALL_MODULEDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/texkiln)
else()
  set(TEXKILN_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/texkiln)
endif()
file(RELATIVE_PATH TEXKILN_MODULE_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${TEXKILN_INSTALL_MODULEDIR})
configure_file(${PROJECT_SOURCE_DIR}/app/installed_folders.h.in
               ${PROJECT_BINARY_DIR}/generated/app/installed_folders.h @ONLY)

# texkiln_bundle(<executable>): makes the executable find the listed libraries in AppDLLs beside
# it and installs both. RUNPATH reaches only an executable's own needs, so every listed library
# is linked as a direct need, in list order: the loader then takes each from AppDLLs before any
# library asks for it.
function(texkiln_bundle target)
  set(paths)
  foreach(library IN LISTS TEXKILN_PRELOAD_LIBRARIES)
    string(MAKE_C_IDENTIFIER "TEXKILN_LIBRARY_${library}" variable)
    find_library(${variable} NAMES ${library} REQUIRED)
    list(APPEND paths ${${variable}})
    get_filename_component(file ${${variable}} REALPATH)
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_BINDIR}/AppDLLs RENAME ${library} COMPONENT bundle)
  endforeach()
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" ${paths} "-Wl,--pop-state")
  target_link_options(${target} PRIVATE "-Wl,--enable-new-dtags")
  target_include_directories(${target} PRIVATE ${TEXKILN_GENERATED_INCLUDE_DIR})
  # The built program is the installed one, with the same search path: the build tree's own came
  # out with an empty entry, which the loader reads as the current directory.
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH TRUE
    INSTALL_RPATH "\$ORIGIN/AppDLLs")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
endfunction()

# texkiln_bundle_module(<module>): installs a module the executable loads from its own folder,
# with the executable's search path. The system install (components program and system, left out
# of a plain install) has it in TEXKILN_INSTALL_MODULEDIR instead, and no AppDLLs.
function(texkiln_bundle_module target)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH TRUE
    INSTALL_RPATH "\$ORIGIN/AppDLLs")
  target_link_options(${target} PRIVATE "-Wl,--enable-new-dtags")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT bundle)
  install(TARGETS ${target} LIBRARY DESTINATION ${TEXKILN_INSTALL_MODULEDIR} COMPONENT system EXCLUDE_FROM_ALL)
endfunction()
