# The file reader's tests make their workbooks with libxlsxwriter and their
# zips with libzip; the PDF tests draw with the project's PDF kit.
set(TEST_LIBS_exchange exchange_reader PkgConfig::XLSXWRITER PkgConfig::LIBZIP)
