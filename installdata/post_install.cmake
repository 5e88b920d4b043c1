# The post-install helpers and their regular expressions (PCRE2, 8-bit).
# Included from the folder that defines the shared library `ovsetup`.
add_library(ovsetup_postinstall STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PerlRegEx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_install.cpp)
target_include_directories(ovsetup_postinstall PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ovsetup_postinstall PUBLIC ovsetup_installer ovsetup_installdata)

# PCRE2: on Windows builds the static library cross-built by
# scripts/windows-deps.sh, through its CMake package; natively Debian's
# libpcre2-dev, which has no CMake package, through pkg-config.
if(WIN32)
  if(NOT TARGET PCRE2::8BIT)
    set(PCRE2_USE_STATIC_LIBS ON)
    find_package(PCRE2 CONFIG REQUIRED COMPONENTS 8BIT)
  endif()
  target_link_libraries(ovsetup_postinstall PRIVATE PCRE2::8BIT)
else()
  if(NOT TARGET PkgConfig::OVSETUP_PCRE2)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(OVSETUP_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
  endif()
  target_link_libraries(ovsetup_postinstall PRIVATE PkgConfig::OVSETUP_PCRE2)
endif()

target_link_libraries(ovsetup PRIVATE ovsetup_postinstall)
