# SPDX-License-Identifier: MIT
# Runs reader_csv on the sample database and checks its table list and CSV.
#   cmake -DREADER_CSV=... -DSAMPLE=.../SHOP2.RBF -P check_reader_csv.cmake
execute_process(COMMAND "${READER_CSV}" "${SAMPLE}" ORDERS
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "reader_csv exited with ${status}: ${err}")
endif()
set(want_list "CUSTOMER     6 records   6 columns\nPRODUCT      4 records   6 columns\n"
  "ORDERS       4 records   7 columns\nARCHIVE      0 records   7 columns\n")
string(JOIN "" want_list ${want_list})
if(NOT err STREQUAL want_list)
  message(FATAL_ERROR "reader_csv listed:\n${err}\nnot:\n${want_list}")
endif()
string(REPLACE "\r\n" "\n" out "${out}")
set(want_csv "ORDERNO,CUSTID,CODE,DAY,AT,QTY,TOTAL\n"
  "1001,1,\"P-100\",1998-07-01,09:30:00,1,19.99\n"
  "1002,2,\"P-200\",1998-07-02,23:59:59,6,27.00\n"
  "1004,4,\"P-400\",1999-12-31,24:00:00,1,49.00\n"
  "1005,5,\"P-100\",,,2,\n")
string(JOIN "" want_csv ${want_csv})
if(NOT out STREQUAL want_csv)
  message(FATAL_ERROR "reader_csv printed:\n${out}\nnot:\n${want_csv}")
endif()
