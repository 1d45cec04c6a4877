# The secret store: the Secret Service through libsecret.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(vesk_platform_secrets STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/secret_store.cpp)
target_link_libraries(vesk_platform_secrets PRIVATE PkgConfig::LIBSECRET)
