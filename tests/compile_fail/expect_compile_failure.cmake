# cmake -DCOMPILER=c++ -DSOURCE=x.cc -DINCLUDES="a;b" -DDEFINE=NAME -DEXPECT=text -P this
# The source must compile as it is (so the include path and the source are sound), and
# fail to compile with DEFINE set, with EXPECT in the compiler's messages.
set(flags -std=c++20 -fsyntax-only -Wall -Wextra -Wno-unused-parameter -Werror)  # as the build
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()
execute_process(COMMAND ${COMPILER} ${flags} ${SOURCE} RESULT_VARIABLE plain_rc
                ERROR_VARIABLE plain_err)
if(NOT plain_rc EQUAL 0)
  message(FATAL_ERROR "the sound form does not compile:\n${plain_err}")
endif()
execute_process(COMMAND ${COMPILER} ${flags} -D${DEFINE} ${SOURCE} RESULT_VARIABLE bad_rc
                ERROR_VARIABLE bad_err)
if(bad_rc EQUAL 0)
  message(FATAL_ERROR "${DEFINE}: compiled, and must not")
endif()
string(FIND "${bad_err}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DEFINE}: failed for another reason than \"${EXPECT}\":\n${bad_err}")
endif()
