// Type-checks the declarations as a page's script uses them (tsc --noEmit).
import { audioNodeCount, type QtnCapture, type QtnPlayerElement } from './qtn-player.js';

const player: QtnPlayerElement = document.createElement('qtn-player');
player.src = 'songs/night_drive.qtn';
player.loop = true;
player.addEventListener('timeupdate', () => {
  const seconds: number = player.currentTime;
  console.log(seconds, player.duration, player.paused, player.song?.voices);
});
player.addEventListener('error', (event) => console.log(event.message));
document.body.append(player);
void player.play().then(async () => {
  player.currentTime = 30;
  player.mute(0, true);
  const got: QtnCapture = await player.capture(4800);
  console.log(got.position, got.samples.length, audioNodeCount());
  player.pause();
});
