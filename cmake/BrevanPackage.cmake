# `make package`: a Debian package of the program (cpack -G DEB in the package
# build), with the runtime dependencies that dpkg-shlibdeps finds for the binary.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ostrik")
set(CPACK_PACKAGE_CONTACT "Ostrik <brevan@ostrik.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compose one HTTP request and inspect the response")
set(CPACK_PACKAGE_DESCRIPTION "Brevan is a desktop tool for developers who debug web services.
You compose one HTTP or HTTPS request, send it and inspect what comes
back: the status line, the header fields, the body and a timestamped log
of every step of the exchange.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its platform plugin at run time, which no linker records: without it
# the program cannot open a window.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Likewise the reader of image/webp bodies (PNG, JPEG, GIF and SVG come with
# Qt's own libraries); without it such a body is shown in hex.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins")
set(CPACK_STRIP_FILES ON)
include(CPack)
