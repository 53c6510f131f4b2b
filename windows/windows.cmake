# Included by the top CMakeLists.txt for a Windows build.

# The tests of what needs no port: they run under Wine (tests/wine/run).
enable_testing()
# Each links the layer it tests, as on Linux (tests/CMakeLists.txt).
add_library(quayline_wintestsupport INTERFACE)
target_link_libraries(quayline_wintestsupport INTERFACE Qt6::Test)
target_include_directories(quayline_wintestsupport INTERFACE ${PROJECT_SOURCE_DIR}/tests)
foreach(name tst_settings tst_receiver tst_filecheck tst_drawn)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/${name}.cpp)
    target_link_libraries(${name} PRIVATE quayline_wintestsupport)
    target_compile_definitions(${name} PRIVATE QUAYLINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endforeach()
target_link_libraries(tst_settings PRIVATE quayline_window)
target_link_libraries(tst_receiver PRIVATE quayline_receive)
target_link_libraries(tst_filecheck PRIVATE quayline_check quayline_serial)
target_link_libraries(tst_drawn PRIVATE quayline_window)
# It makes archives of its own to check.
target_link_libraries(tst_filecheck PRIVATE quayline_archives ZLIB::ZLIB)
# The title of the window in front, for tests/wine/check.py.
add_executable(quayline-foreground ${PROJECT_SOURCE_DIR}/tests/wine/foreground.cpp)
