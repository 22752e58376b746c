# cmake -DSOURCE=script.js -DOUTPUT=header.hpp -DNAME=kName -P script_header.cmake
# Writes a header holding the script's bytes as one constant, so that the
# script stays a file the type check reads while the program carries it as is.
foreach(argument SOURCE OUTPUT NAME)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "script_header.cmake : -D${argument}=... manquant")
  endif()
endforeach()

file(READ "${SOURCE}" script)
# The raw string ends at the first ")kavelo_js\"": a script holding it would
# be cut there without a word.
set(delimiter "kavelo_js")
string(FIND "${script}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${SOURCE} contient « )${delimiter}\" », qui terminerait la chaîne C++ : changez le délimiteur dans ${CMAKE_CURRENT_LIST_FILE}")
endif()

file(WRITE "${OUTPUT}"
  "#pragma once\n"
  "// Generated at build from ${SOURCE}; edit that file, not this one.\n"
  "#include <string_view>\n"
  "namespace kavelo::desktop::generated {\n"
  "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${script})${delimiter}\";\n"
  "}  // namespace kavelo::desktop::generated\n")
