vesk_test(auth_stores_test unit
  ${CMAKE_CURRENT_LIST_DIR}/stores_test.cpp
  LIBS vesk_auth_stores)

add_executable(auth_secret_probe ${CMAKE_CURRENT_LIST_DIR}/secret_probe.cpp)
target_link_libraries(auth_secret_probe PRIVATE vesk_auth_stores)
vesk_test(auth_secret_service_test integration
  ${CMAKE_CURRENT_LIST_DIR}/secret_service_test.cpp
  LIBS vesk_auth_stores)
add_dependencies(auth_secret_service_test auth_secret_probe)
target_compile_definitions(auth_secret_service_test PRIVATE
  VESK_SECRET_PROBE="$<TARGET_FILE:auth_secret_probe>")
