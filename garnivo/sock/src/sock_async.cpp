// Asynchronous sockets: the proxy pushes what arrives to its application.
namespace sock {}
