// Work in progress.
namespace kestran {}
