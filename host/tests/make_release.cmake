# cmake -DTOP=dir -DOUT=file.tar.gz -DPROGRAMS=a,b,c -DRULE_SET=file -P make_release.cmake
get_filename_component(work ${OUT} DIRECTORY)
set(stage ${work}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${TOP}/resources)
string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(p IN LISTS programs)
  file(COPY ${p} DESTINATION ${stage}/${TOP}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
file(COPY ${RULE_SET} DESTINATION ${stage}/${TOP}/resources)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUT} --format=gnutar ${TOP} WORKING_DIRECTORY ${stage}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not pack ${OUT}")
endif()
file(REMOVE_RECURSE ${stage})
