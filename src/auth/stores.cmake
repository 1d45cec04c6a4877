add_library(vesk_auth_stores STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_data_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stale_tokens.cpp
)
target_link_libraries(vesk_auth_stores PUBLIC vesk_base vesk_platform_secrets)
