set(TEST_LIBS_network network_pages)
