// Logs every window KWin shows: "kadrix-e2e window APP_ID X,Y WxH" in KWin's output.
workspace.clientAdded.connect(function (w) {
  var g = w.frameGeometry;
  print("kadrix-e2e window " + w.resourceClass + " " + g.x + "," + g.y + " " + g.width + "x" + g.height);
});
