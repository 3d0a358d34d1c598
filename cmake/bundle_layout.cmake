# The build's bin folder laid out as the programs expect to find each other, and `cmake
# --install` laying out the same:
#   bin/MacSorvel.app              the application with PlugIns/WendlarkDemon.app
#                                  (scripts/lay-out-app-bundle, shared with the install archive)
#   bin/MacSorvelShell.app         the launcher as it stands once it has installed the
#                                  application (the installed version is read from it)
#   bin/volume                     what the application reads from the cable's volume: the
#                                  launcher bundle and autorun.inf with the version on it
# Installed: the bundles and the shared libraries with their framework folders in
# lib/linkdesk, commands in bin/ (links into the bundles), the applications-menu entry and
# its icon, the udev rule.
include(GNUInstallDirs)

set(bin_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(app_bundle ${bin_dir}/MacSorvel.app)
set(shell_bundle ${bin_dir}/MacSorvelShell.app)
set(launcher_bundle ${bin_dir}/volume/MacSorvel.app)

# The application's PlugIns, made again whenever the daemon or the layout changes.
set(plugins_stamp ${CMAKE_BINARY_DIR}/stamps/macsorvel_plugins.stamp)
add_custom_command(OUTPUT ${plugins_stamp}
  COMMAND ${CMAKE_COMMAND} -E env LINKDESK_CABLE_VENDOR_ID=${LINKDESK_CABLE_VENDOR_ID}
          ${PROJECT_SOURCE_DIR}/scripts/lay-out-app-bundle ${bin_dir} ${PROJECT_SOURCE_DIR} ${app_bundle}
  COMMAND ${CMAKE_COMMAND} -E touch ${plugins_stamp}
  DEPENDS MacSorvel WendlarkDemon ${PROJECT_SOURCE_DIR}/scripts/lay-out-app-bundle ${PROJECT_SOURCE_DIR}/src/daemon/Info.plist
  COMMENT "MacSorvel.app/PlugIns/WendlarkDemon.app"
  VERBATIM)

# The launcher's bundle under the name it installs itself by, beside the application.
set(shell_stamp ${CMAKE_BINARY_DIR}/stamps/macsorvel_shell.stamp)
add_custom_command(OUTPUT ${shell_stamp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${shell_bundle}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:MacSorvelShell> ${launcher_bundle}/Info.plist ${shell_bundle}/
  COMMAND ${CMAKE_COMMAND} -E touch ${shell_stamp}
  DEPENDS MacSorvelShell ${PROJECT_SOURCE_DIR}/src/launcher/Info.plist.in
  COMMENT "MacSorvelShell.app"
  VERBATIM)

# The volume's autorun.inf carries the launcher's version: the build's application and its
# volume are the same version, so the application runs rather than updating itself.
file(READ ${PROJECT_SOURCE_DIR}/src/launcher/Info.plist.in launcher_plist)
string(REGEX MATCH "<key>CFBundleShortVersionString</key>[ \t\r\n]*<string>([^<]*)</string>" _ "${launcher_plist}")
set(LINKDESK_ISO_VERSION ${CMAKE_MATCH_1})
configure_file(${PROJECT_SOURCE_DIR}/packaging/autorun.inf.in ${bin_dir}/volume/autorun.inf @ONLY NEWLINE_STYLE CRLF)

add_custom_target(macsorvel_bundles ALL DEPENDS ${plugins_stamp} ${shell_stamp})

# The update tool links the update library: found beside its bundle once installed
# (lib/linkdesk), in the build's lib folder before.
set_target_properties(QorVEVO PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "\$ORIGIN/..;\$ORIGIN/../../lib")

# ---- cmake --install
set(bundle_dest ${CMAKE_INSTALL_LIBDIR}/linkdesk)
install(DIRECTORY ${app_bundle} ${shell_bundle} ${bin_dir}/QorVEVO.app DESTINATION ${bundle_dest} USE_SOURCE_PERMISSIONS)
# The launcher with the archive it installs from, as on the cable's volume.
install(DIRECTORY ${launcher_bundle}/Resources DESTINATION ${bundle_dest}/MacSorvelShell.app)
# The shared libraries with the framework folders they read beside them.
install(TARGETS QorTransfer 7351DUVAZ KMInput PasteWatch PackvaultLib LIBRARY DESTINATION ${bundle_dest})
install(DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/QorTransfer.framework ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/7351DUVAZ.framework
        DESTINATION ${bundle_dest})
install(TARGETS linkdesk-cable RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The bundles' programs on the PATH: links, so each still finds its Info.plist beside it.
foreach(link IN ITEMS "MacSorvel:MacSorvel.app/MacSorvel" "MacSorvelShell:MacSorvelShell.app/MacSorvelShell"
                      "QorVEVO:QorVEVO.app/QorVEVO" "WendlarkDemon:MacSorvel.app/PlugIns/WendlarkDemon.app/WendlarkDemon")
  string(REPLACE ":" ";" parts "${link}")
  list(GET parts 0 name)
  list(GET parts 1 target)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${bundle_dest}/${target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name} -> ../${bundle_dest}/${target}\")")
endforeach()
# The applications-menu entry and its icon.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/macsorvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/src/app/ui/images/icon_04.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
        RENAME macsorvel.png)
