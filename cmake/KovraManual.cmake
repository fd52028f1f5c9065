# The manual page KovraLogTransferService(8), turned into roff by scdoc from its source in
# packaging/man/, with the project's version: <build>/man/KovraLogTransferService.8. Without scdoc
# (scripts/install-packages installs it) there is no page, and scripts/package refuses to pack.
find_program(KOVRA_SCDOC scdoc)
if(KOVRA_SCDOC)
  set(source ${PROJECT_BINARY_DIR}/man/KovraLogTransferService.8.scd)
  set(page ${PROJECT_BINARY_DIR}/man/KovraLogTransferService.8)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/KovraLogTransferService.8.scd ${source} @ONLY)
  add_custom_command(OUTPUT ${page}
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${KOVRA_SCDOC} ${source} ${page}
    DEPENDS ${source}
    COMMENT "Writing the manual page KovraLogTransferService(8)"
    VERBATIM)
  add_custom_target(manpage ALL DEPENDS ${page})
else()
  message(STATUS "scdoc not found: the manual page is not built")
endif()
