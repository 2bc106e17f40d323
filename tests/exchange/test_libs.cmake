# The file reader's tests make their workbooks with libxlsxwriter and their
# zips with libzip; the PDF tests draw with the project's PDF kit. The import
# engine's tests call its rooms directly and drive the real routes.
set(TEST_LIBS_exchange exchange_reader exchange_pdf_text pdf_layout PkgConfig::XLSXWRITER PkgConfig::LIBZIP
  PkgConfig::QPDF PkgConfig::POPPLER PkgConfig::VIPS
  exchange_records exchange_lists exchange_batches exchange_importer accounting_import_books accounting_posting)
