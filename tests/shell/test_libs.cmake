# The shell's rooms; the route tests drive the whole application (the test
# support links it) and seed invoices with the documents' fixture.
set(TEST_LIBS_shell shell_navigation shell_home shell_live shell_friendly shell_help shell_keys shell_setup shell_appearance PkgConfig::VIPS)
