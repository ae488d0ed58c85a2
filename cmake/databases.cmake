# Creates a program's SQLite file from its schema when it is missing.
# An existing database is never touched: it holds the administrator's data.
function(lumeport_database target dbname schema)
  set(db ${LUMEPORT_BIN_DIR}/${dbname})
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -DSQLITE3=${SQLITE3_EXECUTABLE} -DDB=${db} -DSCHEMA=${schema}
            -DWORKDIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/createdb.cmake
    COMMENT "Checking database ${dbname}"
    VERBATIM)
endfunction()
