# How many source files compile together; included before any target is made.
# Compiling source files in batches shares the instantiations of the JSON, logging, Asio and
# test templates that every file makes: the test programs compile in a third of the time.
# 0 compiles each file alone (quicker after an edit of one file). A helper in a file's
# anonymous namespace must not share its name with one of another file of the target.
set(TAMSORK_UNITY 8 CACHE STRING "Source files compiled together in one unit; 0 for one each")
if(TAMSORK_UNITY GREATER 0)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TAMSORK_UNITY})
  # In a batch each file is an included one, so GCC warns about every header template
  # instantiated with a type of a file's anonymous namespace.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()
