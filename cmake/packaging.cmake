# Packages made with CPack from a Release build:
#   Linux:   cpack -G DEB   -> kadrix_<version>-1_<arch>.deb, installed under /usr, and
#                              kadrix-server_<version>-1_all.deb: the upload endpoint
#                              (server/CMakeLists.txt, server/package)
#   Windows: cpack -G ZIP   -> kadrix-<version>-win64.zip: kadrix.exe, README.md, LICENSE.txt
#            cpack -G NSIS  -> kadrix-<version>-setup.exe: the per-user installer
#                              (cmake/NSIS.template.in; makensis from Debian's nsis)
set(CPACK_PACKAGE_NAME kadrix)
set(CPACK_PACKAGE_VENDOR Brenmoor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload a part of the screen and copy its link")
set(CPACK_PACKAGE_DESCRIPTION
    "Kadrix freezes the whole desktop (all monitors) and lets you drag a rectangle.\n\
That part is uploaded as a PNG picture to your team's server; the returned link\n\
is put on the clipboard and opened in the browser. Bind it to the Print Screen\n\
key; kadrix --settings sets the server, the login and password (kept in the\n\
desktop's keyring) and the proxy.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME kadrix-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  function(kadrix_install_windows_program)
    if(TARGET kadrix)
      install(TARGETS kadrix RUNTIME DESTINATION .)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kadrix_install_windows_program)
  # The installer: its template is found on CMAKE_MODULE_PATH; it takes kadrix.exe and
  # the licence from the staged files, and a short readme of its own in place of this
  # developer's README.
  set(CPACK_KADRIX_README ${PROJECT_SOURCE_DIR}/data/windows/readme.txt)
  set(CPACK_KADRIX_ICON ${PROJECT_SOURCE_DIR}/data/icons/kadrix.ico)
  string(REPLACE "." ";" version_parts "${PROJECT_VERSION}.0.0.0")
  list(SUBLIST version_parts 0 4 version_parts)
  list(JOIN version_parts "." CPACK_KADRIX_VERSION4)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generator.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kadrix developers <kadrix@brenmoor.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries come from dpkg-shlibdeps; the programs Kadrix runs are named here,
  # and libgcrypt, zlib and libdbus, which the program opens itself when it first
  # authenticates, when it writes its first picture and when it asks the screenshot
  # portal in a Wayland session.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "xdg-utils, libgcrypt20 (>= 1.10), zlib1g (>= 1:1.2.13), libdbus-1-3")
  # A Wayland session: the desktop portal for the screenshot, wl-clipboard for the
  # link, Qt's wayland platform for the windows. A keyring keeps the passwords.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "xdg-desktop-portal, xdg-desktop-portal-gtk | xdg-desktop-portal-backend, wl-clipboard, qt6-wayland, gnome-keyring | keepassxc")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # Two packages, one per install component: the program (everything installed without
  # a component) and the endpoint ("server"). The summary, the first line of each
  # description, is each package's own (cmake/cpack-generator.cmake drops the shared one).
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified server)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generator.cmake)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME kadrix)
  set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
      "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kadrix-server)
  set(CPACK_DEBIAN_SERVER_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_SERVER_PACKAGE_SHLIBDEPS OFF)
  # PHP for Apache or PHP-FPM for nginx (or Apache with FPM); the cleanup runs php-cli;
  # htpasswd fills the password file.
  set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
      "libapache2-mod-php | php-fpm, php-cli, apache2-utils")
  set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "apache2 | nginx")
  set(CPACK_DEBIAN_SERVER_DESCRIPTION
      "upload endpoint for Kadrix on Apache or nginx\n\
The server side of Kadrix: load.php takes the PNG pictures that Kadrix\n\
uploads, keeps only whole, well-formed ones under random names and answers\n\
with their link. The package puts it at /kadrix/load.php behind Basic\n\
authentication (users in /etc/kadrix-server/htpasswd) and serves the pictures\n\
inertly under /kadrix/pics/: an Apache configuration, enabled where Apache is\n\
installed, and an nginx snippet for PHP-FPM. A daily timer removes old\n\
pictures.")
  set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
      "${PROJECT_SOURCE_DIR}/server/package/conffiles;${PROJECT_SOURCE_DIR}/server/package/postinst;${PROJECT_SOURCE_DIR}/server/package/prerm;${PROJECT_SOURCE_DIR}/server/package/postrm")
  set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
