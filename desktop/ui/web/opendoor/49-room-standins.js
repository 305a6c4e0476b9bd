// Stand-ins for the pane's helpers until the pane is built.

function doorCall(op, args) {
  return HVApp.invoke('door_api', { op, args: args || {} });
}

// Opens the pane on a screen: '' (its tab), 'receipt' or 'doors'.
function openPaneOn(what) {
  const host = document.getElementById('od-standin-pane') || (() => {
    const el = document.createElement('div');
    el.id = 'od-standin-pane';
    el.className = 'od-standin';
    (document.getElementById('v-lobby') || document.body).append(el);
    return el;
  })();
  host.dataset.screen = what;
  redrawReceipt();
}

function redrawReceipt() {
  const host = document.getElementById('od-standin-pane');
  if (!host || host.dataset.screen !== 'receipt') return;
  const markup = `<div class="od-body">${receiptScreen()}</div><aside class="od-side">${receiptSide()}</aside>`;
  if (host.odMarkup !== markup) {
    host.odMarkup = markup;
    host.innerHTML = markup;
  }
  drawSplitTotal();
}

function readyAfterRoom(res) {
  openPaneOn('ready');
}

function readyEndedElsewhere() {}

function dropReportedDoor(id) {}

function dropReportedKnock(id) {}
