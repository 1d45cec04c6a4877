# The minute accounting, the day actions, the start of the day and the system events.
vesk_test(engine_tick_test unit ${CMAKE_CURRENT_LIST_DIR}/tick_test.cpp LIBS vesk_engine_tick vesk_base_url_test)
vesk_test(engine_day_test integration ${CMAKE_CURRENT_LIST_DIR}/day_actions_test.cpp LIBS vesk_engine_tick vesk_base_url_test)
vesk_test(engine_start_of_day_test integration ${CMAKE_CURRENT_LIST_DIR}/start_of_day_test.cpp LIBS vesk_engine_tick vesk_base_url_test)
vesk_test(engine_tick_driver_test integration ${CMAKE_CURRENT_LIST_DIR}/tick_driver_test.cpp
  LIBS vesk_engine_tick vesk_test_support vesk_base_url_test)
vesk_test(engine_tick_soak_test integration ${CMAKE_CURRENT_LIST_DIR}/tick_soak_test.cpp
  LIBS vesk_engine_tick vesk_test_support vesk_base_url_test)
