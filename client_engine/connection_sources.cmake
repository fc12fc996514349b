# Connection half of the engine: status and error values, the connection state machine,
# the request broker adapter, the connection protocol with its file loading, and the
# one-shot server queries.
list(APPEND PLINX_ENGINE_CONNECTION_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/client_status.cpp
    ${CMAKE_CURRENT_LIST_DIR}/error_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_connection_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_broker_adapter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connection_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_proxy.cpp
)
