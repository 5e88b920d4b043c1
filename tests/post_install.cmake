# The post-install helpers: their bodies on simulated machines, and the
# exports through ovsetup-host as a separate process.
add_executable(ovsetup_post_install_tests post_install_test.cpp)
target_link_libraries(ovsetup_post_install_tests PRIVATE ovsetup_test_support
                      ovsetup_postinstall GTest::gtest_main)
target_compile_definitions(ovsetup_post_install_tests PRIVATE
  OVSETUP_HOST_EXE="$<TARGET_FILE:ovsetup-host>"
  OVSETUP_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(ovsetup_post_install_tests ovsetup-host ovsetup)
gtest_discover_tests(ovsetup_post_install_tests DISCOVERY_TIMEOUT ${OVSETUP_GTEST_DISCOVERY_TIMEOUT} PROPERTIES LABELS unit)
