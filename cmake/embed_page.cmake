# Writes OUTPUT, a C++ source holding the pieces of the HTML results page
# as character arrays: the head of the page (HEAD, with uPlot's style sheet
# UPLOT_CSS and ours PAGE_CSS put in), uPlot's script UPLOT_JS and the
# page's script PAGE_JS.  Run by cmake -P, so that the page follows any
# change to its files.
cmake_minimum_required(VERSION 3.20)

function(as_char_array name file_text out)
  string(HEX "${file_text}" hex)
  string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
  set(${out} "extern const char ${name}[];\nconst char ${name}[] = {${bytes}0};\n" PARENT_SCOPE)
endfunction()

file(READ "${HEAD}" head)
file(READ "${UPLOT_CSS}" uplot_css)
file(READ "${PAGE_CSS}" page_css)
file(READ "${UPLOT_JS}" uplot_js)
file(READ "${PAGE_JS}" page_js)
string(REPLACE "@UPLOT_CSS@" "${uplot_css}" head "${head}")
string(REPLACE "@PAGE_CSS@" "${page_css}" head "${head}")
as_char_array(kPageHead "${head}" head_array)
as_char_array(kUplotScript "${uplot_js}" uplot_array)
as_char_array(kPageScript "${page_js}" page_array)
file(WRITE "${OUTPUT}.new"
  "// Generated from web/ by cmake/embed_page.cmake; do not edit.\n"
  "namespace rigsim {\n${head_array}${uplot_array}${page_array}}  // namespace rigsim\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
