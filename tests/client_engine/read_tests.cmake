# Tests of the read half of the engine: the read buffer with its block encoding, the read
# loop with its called-block decoding, and the engine against the simulated server.
plinx_add_test(read_buffer_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/read_buffer_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tsan_suppressions.cpp
    LIBS plinx::client_engine plinx_common_test_support)
plinx_add_test(called_block_decoding_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/called_block_decoding_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tsan_suppressions.cpp
    LIBS plinx::client_engine plinx::testing plinx_common_test_support)
plinx_add_test(basecall_client_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/basecall_client_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tsan_suppressions.cpp
    LIBS plinx::client_engine plinx::testing plinx_common_test_support)
plinx_add_test(called_block_decoder_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/called_block_decoder_test.cpp
    LIBS plinx::client_engine)
