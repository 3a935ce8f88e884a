# Installation and the Debian package. `cmake --install` lays the programs out under
# PREFIX/lib/huanshu (the host, its library, the plug-in, the updater, the speech
# stand-in, the reference game service with its rules, and 幻枢/Expand with the SILK encoder and its
# node module), the `huanshu` command under PREFIX/bin, the systemd units under
# PREFIX/lib/systemd/system, the documents under PREFIX/share/doc/huanshu (README.md
# beside docs/, so its links work) and the operator's copy of the game's rules in
# /etc/huanshu (a conffile of the package). Binaries are stripped in the package.
# `cmake --build build --target package` makes build/huanshu_<version>_amd64.deb.
# Targets are named, not their folders, so the sources may move.

set(HS_LIB_DEST lib/huanshu)

install(TARGETS core_exe message_dll huanshu_plugin UpLoad.exe game-service msc msc_speaker
  RUNTIME DESTINATION ${HS_LIB_DEST}
  LIBRARY DESTINATION ${HS_LIB_DEST})
# The game's rules: the defaults beside game-service (read when it is started by hand),
# and the operator's copy that the unit passes with --rules, kept over upgrades.
install(FILES ${PROJECT_SOURCE_DIR}/service/game-rules.ini DESTINATION ${HS_LIB_DEST})
install(FILES ${PROJECT_SOURCE_DIR}/service/game-rules.ini DESTINATION /etc/huanshu)
# The encoder and its node module as the build laid them out (silk_encoder target).
install(DIRECTORY "${HS_RUN_DIR}/幻枢/Expand/" DESTINATION "${HS_LIB_DEST}/幻枢/Expand" USE_SOURCE_PERMISSIONS)
# The web console's front end (console_web target).
install(DIRECTORY "${HS_RUN_DIR}/幻枢/Console/" DESTINATION "${HS_LIB_DEST}/幻枢/Console")
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/huanshu DESTINATION bin)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/huanshu-game-key DESTINATION ${HS_LIB_DEST})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/huanshu@.service ${PROJECT_SOURCE_DIR}/packaging/huanshu-game.service
  DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/instance.env ${PROJECT_SOURCE_DIR}/packaging/game.env
  DESTINATION share/huanshu)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/huanshu)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/huanshu/docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME huanshu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "HuanShu maintainers <huanshu@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HuanShu (幻枢) group-chat assistant for QQ robots, with its host and game service")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME "huanshu_${PROJECT_VERSION}_amd64")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries found by dpkg-shlibdeps: the encoder's interpreter, the speech
# data, Qt's platform plug-ins (offscreen on a server), and the tools the `huanshu`
# command and the maintainer scripts use.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, nodejs (>= 12), espeak-ng-data, libc-bin, passwd, coreutils, util-linux")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
  ${PROJECT_SOURCE_DIR}/packaging/postrm ${PROJECT_SOURCE_DIR}/packaging/conffiles)
# No debug symbols in the package (the build folder keeps them).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack finds the programs for dpkg-shlibdeps through `file`, whose escaped output would
# misname 幻枢.xx.dll: it is given `file -r`, which prints names as they are.
set(HS_FILE_RAW ${CMAKE_BINARY_DIR}/cpack/file-raw)
file(WRITE ${HS_FILE_RAW} "#!/bin/sh\nexec file -r \"$@\"\n")
file(CHMOD ${HS_FILE_RAW} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(WRITE ${CMAKE_BINARY_DIR}/cpack/project-config.cmake "set(FILE_EXECUTABLE \"${HS_FILE_RAW}\")\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack/project-config.cmake)
include(CPack)

# The package test builds the package first, so it runs only where dpkg-deb is.
find_program(HS_DPKG_DEB dpkg-deb)
if(HS_DPKG_DEB)
  add_test(NAME package_test
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND})
  set_tests_properties(package_test PROPERTIES TIMEOUT 600 RUN_SERIAL ON)
endif()
