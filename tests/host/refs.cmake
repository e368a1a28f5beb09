# References, map base, chunk streams and scene files of the host stand-in.
velquin_test(host_refs_tests
  SOURCES refs_test.cpp chunks_test.cpp scene_test.cpp files_test.cpp
  LIBS hostsdk)
