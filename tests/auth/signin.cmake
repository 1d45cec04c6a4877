vesk_test(auth_pkce_test unit
  ${CMAKE_CURRENT_LIST_DIR}/pkce_test.cpp
  LIBS vesk_auth_signin)
vesk_test(auth_loopback_test integration
  ${CMAKE_CURRENT_LIST_DIR}/loopback_test.cpp
  LIBS vesk_auth_signin)
vesk_test(auth_result_page_test integration
  ${CMAKE_CURRENT_LIST_DIR}/result_page_test.cpp
  LIBS vesk_auth_signin)
