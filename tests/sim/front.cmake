# The rooms of the ps2sim front, without a program: the option and key tables, the
# scenario parser, the transport, the process, the limits and the scheduler.
find_package(SDL2 REQUIRED)
ps2_test(front_test SOURCES front_options_test.cpp front_script_test.cpp front_host_input_test.cpp
         front_limits_test.cpp front_transport_test.cpp front_process_test.cpp
         front_scheduler_test.cpp front_gs_thread_test.cpp LIBS simfront SDL2::SDL2)
target_compile_definitions(front_test PRIVATE PS2_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
