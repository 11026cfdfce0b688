// Served by ps2sim inspect: the data comes from the server. A static export replaces this
// file with one that says the data is in data/*.js files beside the page.
window.INSPECT_STATIC = false;
