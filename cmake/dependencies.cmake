# The packaged libraries, found once and exposed as imported targets under one name each.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(benchmark REQUIRED)
find_package(SQLite3 REQUIRED)

pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(RABBITMQ REQUIRED IMPORTED_TARGET librabbitmq)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(LIBTELNET REQUIRED IMPORTED_TARGET libtelnet)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

find_package(PahoMqttCpp REQUIRED)

# Debian ships cpp-httplib compiled, with its flags in pkg-config.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(quarn_httplib INTERFACE)
target_link_libraries(quarn_httplib INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL Threads::Threads)

# libjq has no pkg-config file; it needs oniguruma beside it.
find_path(JQ_INCLUDE_DIR jq.h REQUIRED)
find_library(JQ_LIBRARY NAMES jq REQUIRED)
find_library(ONIG_LIBRARY NAMES onig REQUIRED)
add_library(quarn_jq INTERFACE)
target_include_directories(quarn_jq INTERFACE ${JQ_INCLUDE_DIR})
target_link_libraries(quarn_jq INTERFACE ${JQ_LIBRARY} ${ONIG_LIBRARY})

# Howard Hinnant's date/tz over the system tzdata.
find_package(date CONFIG QUIET)
if(TARGET date::date-tz)
  add_library(quarn_date ALIAS date::date-tz)
else()
  find_library(DATE_TZ_LIBRARY NAMES date-tz REQUIRED)
  add_library(quarn_date INTERFACE)
  target_link_libraries(quarn_date INTERFACE ${DATE_TZ_LIBRARY})
endif()
