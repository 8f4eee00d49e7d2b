// The program that holds GoogleTest's precompiled header for the test
// programs (tests/CMakeLists.txt); it has no tests of its own.
