// Socket hand-over: a socket given by one application's proxy and adopted by another's.
namespace sock {}
