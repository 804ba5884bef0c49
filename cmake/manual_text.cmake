# Writes a manual page as a plain text file for Windows users:
#   cmake -DGROFF=groff -DPAGE=page.1 -DOUTPUT=page.txt -P manual_text.cmake
# groff formats it, tables too, for a terminal of 80 columns in UTF-8
# (preconv reads the page's own UTF-8), with no bold, underline or other
# overstriking and no hyphenation; the text gets a byte order mark, which
# tells Notepad its encoding, and the line ends of Windows.
execute_process(
  COMMAND "${GROFF}" -t -k -K utf8 -T utf8 -man -rHY=0 -P -cbou "${PAGE}"
  OUTPUT_VARIABLE text
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff could not format ${PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 byte_order_mark)
file(WRITE "${OUTPUT}" "${byte_order_mark}${text}")
