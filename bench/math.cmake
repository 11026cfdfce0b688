# Vector math against the same operations written with GLM (header-only, Debian libglm-dev).
find_path(GLM_INCLUDE_DIR glm/glm.hpp REQUIRED)
add_executable(math_bench ${CMAKE_CURRENT_LIST_DIR}/math_bench.cpp)
target_include_directories(math_bench SYSTEM PRIVATE ${GLM_INCLUDE_DIR})
target_link_libraries(math_bench PRIVATE mathfunc benchmark::benchmark)
