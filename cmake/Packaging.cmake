# Installing Telmora, and its Debian package (cpack -G DEB).
#
# Both programs read "opcode2.TXT" and JAD/ from their own folder, so they are
# installed together in one folder of their own; the PATH gets launchers:
#
#   lib/telmora/telmora, telmora-cli, opcode2.TXT, JAD/jad, JAD/Source/
#   bin/telmora           the window's launcher (packaging/telmora.in)
#   bin/telmora-cli       a symbolic link to lib/telmora/telmora-cli
#   share/applications/telmora.desktop
#   share/icons/hicolor/scalable/apps/telmora.svg
include(GNUInstallDirs)

# Not CMAKE_INSTALL_LIBDIR: a multiarch lib/<triplet> is for libraries, and
# this folder holds programs and their data.
set(TELMORA_INSTALL_PKGDIR lib/telmora)
file(RELATIVE_PATH TELMORA_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${TELMORA_INSTALL_PKGDIR})
set(_telmora_packaging ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(_telmora_staged ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS telmora-cli RUNTIME DESTINATION ${TELMORA_INSTALL_PKGDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/opcode2.TXT DESTINATION ${TELMORA_INSTALL_PKGDIR})
# JAD/ as shipped, without whatever a run left in JAD/Source/; that folder is
# installed empty.
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/data/JAD DESTINATION ${TELMORA_INSTALL_PKGDIR}
  USE_SOURCE_PERMISSIONS
  PATTERN Source EXCLUDE
  PATTERN __pycache__ EXCLUDE)
install(DIRECTORY DESTINATION ${TELMORA_INSTALL_PKGDIR}/JAD/Source)
if(TARGET telmora_decompiler_program)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/JAD/ DESTINATION ${TELMORA_INSTALL_PKGDIR}/JAD
    FILES_MATCHING PATTERN "TelmoraDecompiler*.class" PATTERN Source EXCLUDE)
endif()

file(MAKE_DIRECTORY ${_telmora_staged})
file(CREATE_LINK ${TELMORA_BIN_TO_LIB}/telmora-cli ${_telmora_staged}/telmora-cli SYMBOLIC)
install(FILES ${_telmora_staged}/telmora-cli DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET telmora)
  install(TARGETS telmora RUNTIME DESTINATION ${TELMORA_INSTALL_PKGDIR})
  install(FILES ${TELMORA_QM} DESTINATION ${TELMORA_INSTALL_PKGDIR})
  configure_file(${_telmora_packaging}/telmora.in ${_telmora_staged}/telmora @ONLY)
  install(PROGRAMS ${_telmora_staged}/telmora DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${_telmora_packaging}/telmora.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_telmora_packaging}/telmora.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# --- Debian package ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look inside compiled Java class files and patch them")
set(CPACK_PACKAGE_DESCRIPTION [[
Telmora opens a Java class file and shows its header, its constant pool and
its methods as a tree. It disassembles a method's bytecode into an editable
listing, assembles the edited listing back, changes access flags, removes
methods and saves the patched class beside the original. The method's source
is shown as decompiled by Procyon. telmora-cli does the same from scripts.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(TELMORA_MAINTAINER "Telmora maintainers <maintainers@telmora.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TELMORA_MAINTAINER})
# The decompiler bridge is a Python program that runs Procyon on a Java
# runtime. The libraries, with their versions, come from dpkg-shlibdeps where
# it is installed (dpkg-dev); without it they are named here.
set(_telmora_depends "libprocyon-java, default-jre-headless | java-runtime-headless, python3")
find_program(TELMORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TELMORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(_telmora_depends "libzip4, ${_telmora_depends}")
  if(TARGET telmora)
    set(_telmora_depends "libqt6widgets6, libqscintilla2-qt6-15, ${_telmora_depends}")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${_telmora_depends})
include(CPack)
