# Read half of the engine: the read buffer, the raw block encoder and the called-block
# decoder, the read loop, and the engine object.
list(APPEND PLINX_ENGINE_READ_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/read_buffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raw_block_encoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/called_block_decoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/called_block_decoder_results.cpp
    ${CMAKE_CURRENT_LIST_DIR}/read_processing_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/basecall_client.cpp
)
