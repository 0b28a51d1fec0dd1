# Prints the size of the built program (FILE).
cmake_minimum_required(VERSION 3.25)
file(SIZE ${FILE} size)
get_filename_component(name ${FILE} NAME)
message(STATUS "${name}: ${size} bytes")
