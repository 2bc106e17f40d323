# The export management tests drive the real server (company test support,
# which draws its pictures with libvips) and read the month-end PDF back.
set(TEST_LIBS_exports exports_suite exports_tracking exports_shipment exports_risk exports_container
  exports_month_end accounting_posting PkgConfig::VIPS)
