import { bootstrap } from "./appShell";
import "./index.css";

void bootstrap();
