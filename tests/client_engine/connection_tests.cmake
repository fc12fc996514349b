# Tests of the connection half of the engine.
plinx_add_test(client_connection_state_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_connection_state_test.cpp
    LIBS plinx::client_engine plinx_common_test_support)
plinx_add_test(request_broker_adapter_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_broker_adapter_test.cpp
    LIBS plinx::client_engine plinx::testing)
plinx_add_test(connection_protocol_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_protocol_test.cpp
    LIBS plinx::client_engine plinx::testing plinx_common_test_support)
plinx_add_test(server_proxy_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_proxy_test.cpp
    LIBS plinx::client_engine plinx::testing)
