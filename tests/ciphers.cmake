# The install data's block ciphers and streams, checked against published
# vectors and against OpenSSL's implementations.
find_package(OpenSSL REQUIRED)

add_executable(ovsetup_cipher_tests
  block_ciphers_test.cpp
  ${PROJECT_SOURCE_DIR}/installdata/gen/pi_hex.cpp)
target_link_libraries(ovsetup_cipher_tests PRIVATE ovsetup_installdata OpenSSL::Crypto
                      GTest::gtest_main)
gtest_discover_tests(ovsetup_cipher_tests DISCOVERY_TIMEOUT ${OVSETUP_GTEST_DISCOVERY_TIMEOUT} PROPERTIES LABELS unit)
