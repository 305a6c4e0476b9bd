// Runs once when app.js loads; the screens fill it.
function boot() {}
