import { useFailedImage } from "../../chrome/useFailedImage";
import { avatarGradient } from "../../format/hue";
import { initialOf } from "../../format/initialOf";

export interface AvatarProps {
  name: string;
  id: string;
  online?: boolean;
  avatar?: string;
}

/** A person's picture over their initial on their gradient, with a presence dot when told. */
export function Avatar({ name, id, online, avatar }: AvatarProps) {
  const image = useFailedImage(avatar);
  return (
    <span className="friend-avatar" style={{ backgroundImage: avatarGradient(id) }}>
      {initialOf(name)}
      {avatar && !image.failed && <img src={avatar} alt="" loading="lazy" onError={image.onError} />}
      {online !== undefined && <span className={online ? "friend-dot on" : "friend-dot"} aria-hidden="true" />}
    </span>
  );
}
