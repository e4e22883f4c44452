# build/korvane serving operators' text files: the merged families as the
# encoders write them, whatever the files hold.
if(TARGET korvane_http)
  korvane_add_binary_test(textfile_integration_test ${CMAKE_CURRENT_LIST_DIR}/textfile_test.cc TIMEOUT 120)
endif()
