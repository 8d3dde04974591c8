# The system seam on the system the tests run on (Linux, or Windows under
# Wine): base/ and GoogleTest only, with the small program it starts.
add_executable(process_helper ${CMAKE_CURRENT_LIST_DIR}/process_helper.cpp)
target_link_libraries(process_helper PRIVATE quillet_warnings)
add_executable(platform_test ${CMAKE_CURRENT_LIST_DIR}/platform_test.cpp)
target_link_libraries(platform_test PRIVATE quillet_base GTest::gtest GTest::gtest_main
                      quillet_warnings)
add_dependencies(platform_test process_helper)
if(WIN32)
  target_link_libraries(process_helper PRIVATE shell32)
  target_compile_definitions(platform_test PRIVATE
                             QUILLET_PROCESS_HELPER="$<TARGET_FILE_NAME:process_helper>")
else()
  target_compile_definitions(platform_test PRIVATE
                             QUILLET_PROCESS_HELPER="$<TARGET_FILE:process_helper>")
endif()
if(CMAKE_CROSSCOMPILING)
  add_test(NAME platform_test COMMAND platform_test)
  set_tests_properties(platform_test PROPERTIES LABELS base TIMEOUT 600)
else()
  gtest_discover_tests(platform_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS base)
endif()
