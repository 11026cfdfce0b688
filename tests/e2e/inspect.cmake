# ps2sim inspect in headless Chromium (Debian: chromium, chromium-driver, python3-selenium):
# the page against a recording of the sprites example. Skipped (77) without them.
if(TARGET ps2sprites AND TARGET siminspect)
  # Debian's python3, whose packages hold Selenium, before any other on PATH.
  find_program(PS2_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(PS2_SYSTEM_PYTHON3 python3)
  if(PS2_SYSTEM_PYTHON3)
    add_test(NAME inspect_browser
             COMMAND ${PS2_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/inspect_browser.py
                     $<TARGET_FILE:ps2sim> $<TARGET_FILE:ps2sprites> ${CMAKE_BINARY_DIR}/tests/inspect_browser)
    set_tests_properties(inspect_browser PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
  endif()
endif()
