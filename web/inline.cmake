# Writes the one-file page: the template with the page's script and the program (its glue with
# the WebAssembly inside) written into its two script elements, and the favicon as a data URL.
# cmake -DTEMPLATE=page.html -DSCRIPT=page.js -DPROGRAM=ringflow.js -DICON=favicon.gif
#       -DOUTPUT=ringflow.html -P inline.cmake
file(READ ${TEMPLATE} page)
file(READ ${SCRIPT} script)
file(READ ${PROGRAM} program)
# Inside a script element nothing may close it early.
string(REPLACE "</script" "<\\/script" script "${script}")
string(REPLACE "</script" "<\\/script" program "${program}")
# The icon's bytes, each written %XX, as a data URL may have them.
file(READ ${ICON} icon HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "%\\1" icon "${icon}")
string(REPLACE "data:image/gif,ICON" "data:image/gif,${icon}" page "${page}")
string(REPLACE "/*PAGE_SCRIPT*/" "${script}" page "${page}")
string(REPLACE "/*PROGRAM*/" "${program}" page "${page}")
file(WRITE ${OUTPUT}.tmp "${page}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
