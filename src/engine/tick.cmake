# The minute accounting, the day actions, the start of the day and the system events.
# They hand work to the sync worker, so they sit above vesk_sync.
add_library(vesk_engine_tick STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/day_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start_of_day.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tick_loop.cpp
)
target_link_libraries(vesk_engine_tick PUBLIC vesk_engine vesk_sync vesk_capture vesk_base Boost::url PkgConfig::SODIUM ICU::uc)
