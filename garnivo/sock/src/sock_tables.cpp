// The TCP and UDP management tables of the socket layer, read from its stack.
namespace sock {}
