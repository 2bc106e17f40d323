# The file reader's tests make their workbooks with libxlsxwriter and their
# zips with libzip; the PDF tests draw with the project's PDF kit. The import
# engine's tests drive the real routes and call its rooms directly.
set(TEST_LIBS_exchange exchange_reader exchange_pdf_text pdf_layout PkgConfig::XLSXWRITER PkgConfig::LIBZIP
  PkgConfig::QPDF PkgConfig::POPPLER PkgConfig::VIPS
  exchange_records exchange_lists exchange_batches exchange_importer exchange_pending exchange_run exchange_jobs
  exchange_routes exchange_tally accounting_import_books accounting_posting exchange_workbooks exchange_workbook_import
  exchange_challan_import PkgConfig::PUGIXML)
