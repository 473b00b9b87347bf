# Writes the one-file page: the template with the page's script and the program (its glue with
# the WebAssembly inside) written into its two script elements.
# cmake -DTEMPLATE=page.html -DSCRIPT=page.js -DPROGRAM=ringflow.js -DOUTPUT=ringflow.html -P inline.cmake
file(READ ${TEMPLATE} page)
file(READ ${SCRIPT} script)
file(READ ${PROGRAM} program)
# Inside a script element nothing may close it early.
string(REPLACE "</script" "<\\/script" script "${script}")
string(REPLACE "</script" "<\\/script" program "${program}")
string(REPLACE "/*PAGE_SCRIPT*/" "${script}" page "${page}")
string(REPLACE "/*PROGRAM*/" "${program}" page "${page}")
file(WRITE ${OUTPUT}.tmp "${page}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
