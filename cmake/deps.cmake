# Every library the program links, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo cairo-pdf cairo-svg fontconfig)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(PODOFO REQUIRED IMPORTED_TARGET libpodofo)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)

find_library(ZINT_LIBRARY NAMES zint REQUIRED)
find_path(ZINT_INCLUDE_DIR NAMES zint.h REQUIRED)

add_library(veldora_deps INTERFACE)
target_include_directories(veldora_deps INTERFACE ${ZINT_INCLUDE_DIR})
target_link_libraries(veldora_deps INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto CURL::libcurl ZLIB::ZLIB
  nlohmann_json::nlohmann_json spdlog::spdlog
  PkgConfig::SQLITE3 PkgConfig::PANGOCAIRO PkgConfig::LIBZIP PkgConfig::PUGIXML
  PkgConfig::FREEXL PkgConfig::QPDF PkgConfig::POPPLER PkgConfig::PODOFO
  PkgConfig::XLSXWRITER PkgConfig::TESSERACT PkgConfig::WEBKIT PkgConfig::VIPS
  ${ZINT_LIBRARY} dl)
target_link_libraries(veldora_deps INTERFACE cpp-httplib)  # the HTTP transport is a shared library on Debian
