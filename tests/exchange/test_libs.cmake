# The file reader's tests make their workbooks with libxlsxwriter and their
# zips with libzip; the PDF tests draw with the project's PDF kit.
set(TEST_LIBS_exchange exchange_reader exchange_pdf_text pdf_layout PkgConfig::XLSXWRITER PkgConfig::LIBZIP
  PkgConfig::QPDF PkgConfig::POPPLER PkgConfig::VIPS)
