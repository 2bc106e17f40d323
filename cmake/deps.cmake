# The third-party libraries, one imported target each, so that every library
# of ours links only what it uses (a test of the money helpers does not link
# WebKit).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo cairo-pdf cairo-svg fontconfig)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
# Used by the import, signing and export modules as they arrive.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# The file reader streams workbook parts through expat.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
# The records of old .xls workbooks that FreeXL does not give (formula results).
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(PODOFO REQUIRED IMPORTED_TARGET libpodofo)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
# DSC tokens: the PKCS#11 modules registered with the system.
pkg_check_modules(P11KIT REQUIRED IMPORTED_TARGET p11-kit-1)

find_library(ZINT_LIBRARY NAMES zint REQUIRED)
find_path(ZINT_INCLUDE_DIR NAMES zint.h REQUIRED)
add_library(veldora_zint INTERFACE)
target_include_directories(veldora_zint INTERFACE ${ZINT_INCLUDE_DIR})
target_link_libraries(veldora_zint INTERFACE ${ZINT_LIBRARY})

# The HTTP transport is a shared library on Debian; the program speaks TLS and
# gzip through it.
add_library(veldora_httplib INTERFACE)
target_link_libraries(veldora_httplib INTERFACE cpp-httplib OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
